#include "shell/StationList.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/vcl/SysUtils.h"
#include "platform/win32/Windows.h"

TStringList* StationList = nullptr;
AnsiString StationsPath;

namespace shell {

std::mutex StationListLock;
int32_t EntryCount = 0;

namespace {

// The separator entry: the whole name, letter case significant.
bool IsSeparator(const AnsiString& name) { return name == "default"; }

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
    return user->pw_dir;
  return "/";
}

// Creates `folder` and the folders above it that are missing, private to the user as
// the XDG base directory rules ask. Failures show later, when the file is created.
void MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty()) mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

// Raises the write error when the user may not write the list's file: a file that
// the user who runs the radio has no write permission for, or, for root (whom the
// permissions do not stop), a file without a single write bit. The new list is renamed
// over the old file, which only asks for the folder's permission, so this is looked at
// first. Through a symbolic link the file it names counts. A missing file is created.
void RefuseUnwritable(const AnsiString& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return;
  int error = 0;
  if (geteuid() == 0) {
    if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) error = EACCES;
  } else if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    error = errno;  // no permission, or a file system mounted read-only
  }
  if (error != EACCES && error != EPERM && error != EROFS) return;
  throw EInOutError("Cannot write file \"" + path + "\". " + std::generic_category().message(error),
                    error);
}

}  // namespace

std::string ProgramFolder() {
  // GetModuleFileNameA fills the whole buffer when the path does not fit.
  std::string path(4096, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
    if (length < path.size() || path.size() >= 1u << 20) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// An installed copy has the folder of its libraries beside its own (see LoadLibraryA).
static bool IsInstalledCopy(const std::string& programFolder) {
  struct stat info {};
  return stat((programFolder + win32::kInstalledLibraryFolder).c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

std::string ChooseStationsPath(const std::string& programFolder, const std::string& programName) {
  if (!IsInstalledCopy(programFolder) &&
      access(programFolder.empty() ? "." : programFolder.c_str(), W_OK) == 0)
    return programFolder + "stations.ini";
  // An installed copy: the list goes with the user's settings.
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    config = xdg;
  else
    config = HomeFolder() + "/.config";
  const std::string folder = config + "/" + programName;
  MakeFolders(folder);
  return folder + "/stations.ini";
}

void CreateStationsFile(const AnsiString& path, const AnsiString& content) {
  // The list writes each entry with CR LF, the last one included, and replaces the
  // file only once the whole text is on disk.
  TStringList text;
  text.SetText(content);
  text.SaveToFile(path);
}

void LoadStationList() {
  auto list = std::make_unique<TStringList>();
  list->LoadFromFile(StationsPath);
  std::lock_guard lock(StationListLock);
  delete StationList;
  StationList = list.release();
  EntryCount = StationList->Count();
}

void FreeStationList() {
  std::lock_guard lock(StationListLock);
  delete StationList;
  StationList = nullptr;
  EntryCount = 0;
}

AnsiString StationName(int32_t position) {
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr || position < 0 || position >= StationList->Count()) return "";
  return StationList->Names(position);
}

AnsiString StationUrl(int32_t position) {
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr || position < 0 || position >= StationList->Count()) return "";
  return StationList->Values(StationList->Names(position));
}

bool HoldsStation(int32_t position) {
  if (position < 0 || position >= EntryCount - 3) return false;
  return !IsSeparator(StationName(position)) && !StationUrl(position).empty();
}

namespace {

// Whether the file at `path` holds exactly `text`.
bool FileSays(const AnsiString& path, const AnsiString& text) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  std::string bytes(text.size() + 1, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  return size_t(in.gcount()) == text.size() && bytes.compare(0, text.size(), text) == 0;
}

}  // namespace

void RecordStation(int32_t position) {
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr) return;
  StationList->SetValue("default", IntToStr(position));
  // The file is written only when what it would say has changed: a station that is
  // started again after a drop, each second while its server is away, leaves it alone.
  if (FileSays(StationsPath, StationList->Text())) return;
  RefuseUnwritable(StationsPath);
  StationList->SaveToFile(StationsPath);
}

int32_t DefaultPosition() {
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr || StationList->IndexOfName("default") < 0)
    throw EConvertError("no entry is named \"default\"");
  try {
    return StrToInt(StationList->Values("default"));
  } catch (const EConvertError& error) {
    throw EConvertError("the entry \"default\": " + error.Message());
  }
}

std::vector<std::string> LayoutFaults() {
  std::vector<std::string> faults;
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr) return faults;
  const int32_t count = StationList->Count();
  if (count < 4) {
    faults.push_back("it has " + std::to_string(count) +
                     " lines; it needs at least one station, \"default\", About and Exit");
  }
  int32_t separator = -1;
  for (int32_t i = 0; i < count && separator < 0; ++i)
    if (IsSeparator(StationList->Names(i))) separator = i;
  if (separator < 0) {
    faults.push_back(
        "no line is named \"default\" (in small letters), so the menu has no "
        "separator");
  } else if (count >= 3 && separator != count - 3) {
    faults.push_back("\"default\" is line " + std::to_string(separator + 1) +
                     "; it belongs three lines before the end, at line " +
                     std::to_string(count - 2) + ", since the last two lines are About and Exit");
  }
  return faults;
}

}  // namespace shell
