#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/vcl/Classes.h"

namespace {

AnsiString SystemReason(int error) { return std::generic_category().message(error); }

// Closes a descriptor and removes the temporary file it belongs to, unless let go.
class TempFile {
 public:
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
  int fd = -1;
  std::string path;
};

// Creates a new file beside target, readable and writable as the umask allows.
bool CreateTemp(const std::string& target, TempFile& temp) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = dir + "." + base + "." + std::to_string(getpid()) + "." +
                             std::to_string(counter++) + "." + std::to_string(random()) + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// Makes the rename itself survive a crash. A folder that cannot be synced (some
// file systems refuse) does not undo a save that has already replaced the file.
void SyncFolderOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : target.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Reads the whole file at `path`: 0, or the system's error.
int ReadWhole(const std::string& path, std::string& text) {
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

}  // namespace

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

AnsiString TStringList::Strings(int index) const {
  CheckIndex(index);
  return FStrings[size_t(index)];
}

void TStringList::SetString(int index, const AnsiString& s) {
  CheckIndex(index);
  FStrings[size_t(index)] = s;
}

AnsiString TStringList::Names(int index) const {
  CheckIndex(index);
  const AnsiString& s = FStrings[size_t(index)];
  const size_t eq = s.find('=');
  return eq == AnsiString::npos ? AnsiString() : s.substr(0, eq);
}

AnsiString TStringList::ValueFromIndex(int index) const {
  CheckIndex(index);
  const AnsiString& s = FStrings[size_t(index)];
  const size_t eq = s.find('=');
  return eq == AnsiString::npos ? AnsiString() : s.substr(eq + 1);
}

int TStringList::IndexOf(const AnsiString& s) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (AnsiSameText(FStrings[i], s)) return int(i);
  return -1;
}

int TStringList::IndexOfName(const AnsiString& name) const {
  for (size_t i = 0; i < FStrings.size(); ++i) {
    const AnsiString& s = FStrings[i];
    const size_t eq = s.find('=');
    if (eq != AnsiString::npos && eq == name.size() && AnsiSameText(s.substr(0, eq), name))
      return int(i);
  }
  return -1;
}

AnsiString TStringList::Values(const AnsiString& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? AnsiString() : ValueFromIndex(i);
}

void TStringList::SetValue(const AnsiString& name, const AnsiString& value) {
  const int i = IndexOfName(name);
  if (i < 0)
    Add(name + "=" + value);
  else
    FStrings[size_t(i)] = name + "=" + value;
}

int TStringList::Add(const AnsiString& s) {
  FStrings.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int index, const AnsiString& s) {
  if (index != Count()) CheckIndex(index);
  FStrings.insert(FStrings.begin() + index, s);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  FStrings.erase(FStrings.begin() + index);
}

AnsiString TStringList::Text() const {
  size_t size = 0;
  for (const auto& s : FStrings) size += s.size() + 2;
  AnsiString text;
  text.reserve(size);
  for (const auto& s : FStrings) {
    text += s;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(const AnsiString& text) {
  std::vector<AnsiString> lines;
  const size_t n = text.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;  // CR LF is one line end
    start = i + 1;
  }
  if (start < n) lines.push_back(text.substr(start));  // a last line without a line end
  FStrings = std::move(lines);
}

void TStringList::LoadFromFile(const AnsiString& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    TRACE_CALL("vcl", "TStringList.LoadFromFile(\"%s\"): %s", path.c_str(),
               SystemReason(error).c_str());
    throw EInOutError("Cannot open file \"" + path + "\". " + SystemReason(error), error);
  }
  AnsiString text;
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
      TRACE_CALL("vcl", "TStringList.LoadFromFile(\"%s\"): %s", path.c_str(),
                 SystemReason(error).c_str());
      throw EInOutError("Cannot read file \"" + path + "\". " + SystemReason(error), error);
    }
  }
  close(fd);
  SetText(text);
  TRACE_CALL("vcl", "TStringList.LoadFromFile(\"%s\") = %d entries", path.c_str(), Count());
}

void TStringList::SaveToFile(const AnsiString& path) const {
  vcl::ReplaceFileText(path, Text(), nullptr);
  TRACE_CALL("vcl", "TStringList.SaveToFile(\"%s\") = %d entries", path.c_str(), Count());
}

namespace vcl {

bool ReplaceFileText(const AnsiString& path, const AnsiString& text,
                     const FileExpectation* expected) {
  // Through a symbolic link the file it names is replaced, and the link stays.
  std::string target = path;
  struct stat old {};
  if (lstat(path.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool replacing = stat(target.c_str(), &old) == 0;

  TempFile temp;
  const auto fail = [&](int error) {
    TRACE_CALL("vcl", "ReplaceFileText(\"%s\"): %s", path.c_str(), SystemReason(error).c_str());
    throw EInOutError("Cannot write file \"" + path + "\". " + SystemReason(error), error);
  };
  if (!CreateTemp(target, temp)) fail(errno);
  if (!WriteAll(temp.fd, text)) fail(errno);
  // The new file keeps the old one's permission bits. A file system without them
  // (FAT on a memory stick) refuses; the content matters more, so the save goes on.
  if (replacing) fchmod(temp.fd, old.st_mode & 07777);
  if (fsync(temp.fd) != 0) fail(errno);
  const int fd = temp.fd;
  temp.fd = -1;
  if (close(fd) != 0) fail(errno);
  const auto changed = [&](const char* how) {
    TRACE_CALL("vcl", "ReplaceFileText(\"%s\"): %s", path.c_str(), how);
    return false;
  };

  if (expected == nullptr) {
    if (rename(temp.path.c_str(), target.c_str()) != 0) fail(errno);
    temp.path.clear();  // it is the file now
  } else if (expected->missing) {
    // Only where no file is: a file saved meanwhile stays.
    if (link(temp.path.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) return changed("a file came meanwhile, not replaced");
      fail(errno);
    }
  } else if (AnsiString now; ReadWhole(target, now) != 0 || now != expected->bytes) {
    // The last look before the exchange, which leaves only a very short while to a save
    // of someone else's.
    return changed("changed meanwhile, not replaced");
  } else if (renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
             0) {
    // The old file is at the temporary name now. Anything but what the caller read was
    // saved by someone else in that short while, and goes back in place of ours. Should
    // a newer save have replaced ours meanwhile, what comes out is that one: it goes
    // back in turn, until what comes out is ours or one that had been put back (and
    // that a newer one replaced).
    AnsiString out;
    if (ReadWhole(temp.path, out) != 0 || out != expected->bytes) {
      std::vector<AnsiString> putBack;
      for (int turn = 0; turn < 16; ++turn) {
        putBack.push_back(out);
        if (renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
          break;  // the file was deleted meanwhile: it stays deleted
        if (ReadWhole(temp.path, out) != 0 || out == text ||
            std::find(putBack.begin(), putBack.end(), out) != putBack.end())
          break;
      }
      return changed("changed meanwhile, the other save kept");
    }
  } else if (errno == ENOENT) {
    return changed("deleted meanwhile, not written");
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system that cannot exchange: a last look before the rename.
    AnsiString now;
    if (ReadWhole(target, now) != 0 || now != expected->bytes)
      return changed("changed meanwhile, not replaced");
    if (rename(temp.path.c_str(), target.c_str()) != 0) fail(errno);
    temp.path.clear();  // it is the file now
  } else {
    fail(errno);
  }
  // After a link or an exchange the temporary name is left, and goes with `temp`.
  SyncFolderOf(target);
  return true;
}

}  // namespace vcl

void TStringList::Assign(TPersistent* source) {
  if (auto* list = dynamic_cast<TStringList*>(source)) {
    FStrings = list->FStrings;
    return;
  }
  TPersistent::Assign(source);
}
