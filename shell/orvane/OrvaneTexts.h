// The texts of orvane: title, default station list and About balloon.
#pragma once

#include "shell/TrayProgram.h"

const shell::ProgramTexts& OrvaneTexts();
