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

#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Windows.h"

TStringList* StationList = nullptr;
AnsiString StationsPath;

namespace shell {

std::mutex StationListLock;
std::atomic<int32_t> EntryCount{0};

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
  std::lock_guard lock(StationListLock);
  if (StationList == nullptr || position < 0 || position >= StationList->Count() - 3) return false;
  const AnsiString name = StationList->Names(position);
  return !IsSeparator(name) && !StationList->Values(name).empty();
}

namespace {

// Serializes the recordings (the main thread's and the timer thread's) from the read of
// the file to its replacement. Taken without StationListLock held.
std::mutex FileLock;

// Reads the whole file at `path` into `text`: 0, or the system's error (ENOENT: there
// is no file).
int ReadWhole(const AnsiString& path, AnsiString& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      close(fd);
      return error;
    }
  }
  close(fd);
  return 0;
}

// How often a recording reads the file again when the user's saves keep coming in
// between its read and its replacement, before it gives up.
constexpr int kRecordAttempts = 50;

}  // namespace

std::string StationListFault(const AnsiString& text) {
  if (text.empty()) return "it is empty";
  if (text.find('\0') != AnsiString::npos) return "it holds zero bytes, so it is not text";
  TStringList list;
  list.SetText(text);
  const int index = list.IndexOfName("default");
  if (index < 0) return "no line is named \"default\"";
  try {
    StrToInt(list.ValueFromIndex(index));
  } catch (const EConvertError& error) {
    return "the entry \"default\": " + AnsiToUtf8(error.Message());
  }
  return "";
}

AnsiString WithDefault(const AnsiString& text, int32_t position) {
  // The lines as the list reads them: a line ends at CR LF, a lone CR or a lone LF.
  const size_t size = text.size();
  for (size_t start = 0; start < size;) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == AnsiString::npos) end = size;
    const size_t equals = text.find('=', start);
    if (equals < end && AnsiSameText(text.substr(start, equals - start), "default"))
      return text.substr(0, start) + "default=" + IntToStr(position) + text.substr(end);
    if (end == size) break;
    start = end + (text[end] == '\r' && end + 1 < size && text[end + 1] == '\n' ? 2 : 1);
  }
  return text;
}

void RecordStation(int32_t position) {
  AnsiString ours;  // the list the radio runs with, for a file that is gone
  {
    std::lock_guard lock(StationListLock);
    if (StationList == nullptr) return;
    StationList->SetValue("default", IntToStr(position));
    ours = StationList->Text();
  }
  std::lock_guard lock(FileLock);
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    AnsiString text;
    if (const int error = ReadWhole(StationsPath, text); error == ENOENT) {
      // Deleted: written anew, unless the user saves one meanwhile.
      const vcl::FileExpectation none{true, {}};
      if (vcl::ReplaceFileText(StationsPath, ours, &none)) return;
      continue;
    } else if (error != 0) {
      // The file is there and cannot be read, so it cannot be written either.
      throw EInOutError(
          "Cannot write file \"" + StationsPath + "\". " + std::generic_category().message(error),
          error);
    }
    if (const std::string fault = StationListFault(text); !fault.empty()) {
      // The user's broken edit stays as it is until the user mends it.
      TRACE_CALL("shell", "RecordStation(%d): \"%s\" is no station list (%s): not recorded",
                 position, StationsPath.c_str(), fault.c_str());
      return;
    }
    const AnsiString updated = WithDefault(text, position);
    // A station that is started again after a drop, each second while its server is
    // away, leaves the file alone.
    if (updated == text) return;
    RefuseUnwritable(StationsPath);
    const vcl::FileExpectation read{false, text};
    if (vcl::ReplaceFileText(StationsPath, updated, &read)) return;
    TRACE_CALL("shell", "RecordStation(%d): \"%s\" changed while it was written: read again",
               position, StationsPath.c_str());
  }
  throw EInOutError("Cannot write file \"" + StationsPath +
                        "\". It changed each time it was about to be written.",
                    EBUSY);
}

ListReload ReloadStationList(std::string* why) {
  AnsiString text;
  if (const int error = ReadWhole(StationsPath, text); error == ENOENT) {
    return ListReload::Missing;
  } else if (error != 0) {
    if (why != nullptr) *why = std::generic_category().message(error);
    return ListReload::Unreadable;
  }
  if (std::string fault = StationListFault(text); !fault.empty()) {
    if (why != nullptr) *why = std::move(fault);
    return ListReload::Broken;
  }
  auto list = std::make_unique<TStringList>();
  list->SetText(text);
  std::lock_guard lock(StationListLock);
  if (StationList != nullptr && StationList->Text() == list->Text()) return ListReload::Unchanged;
  delete StationList;
  StationList = list.release();
  EntryCount = StationList->Count();
  return ListReload::Changed;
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
