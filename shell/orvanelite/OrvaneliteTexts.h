// The texts of orvanelite: title, default station list and About balloon.
#pragma once

#include "shell/TrayProgram.h"

const shell::ProgramTexts& OrvaneliteTexts();
