// Global atoms and registered window messages: numbers for names, the same for every
// caller in the process, names compared ignoring letter case.
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/trace/Trace.h"
#include "platform/win32/Detail.h"

namespace win32::detail {
namespace {

// One numbered name: the spelling first added, its folded form for comparing, and how many adds
// have not yet been matched by a delete.
struct AtomRec {
  std::string name;
  std::string folded;
  int references = 0;
};

// A table of names numbered from 0xC000 up.
struct AtomTable {
  std::map<ATOM, AtomRec> atoms;
  // Where the search for a free number starts. It moves past each number given out, so a deleted
  // atom's number does not come back until the counter has wrapped from 0xFFFF to 0xC000.
  ATOM next = 0xC000;

  // Returns 0 when the name is absent, which is no valid result since the numbers start at 0xC000.
  ATOM Find(const std::string& folded) const {
    for (auto& [atom, rec] : atoms)
      if (rec.folded == folded) return atom;
    return 0;
  }

  // Adding "Foo" and then "FOO" returns one number with two references and keeps the spelling
  // "Foo". The caller must hold the lock.
  ATOM Add(const char* name) {
    const std::string folded = Fold1251(name);
    if (ATOM found = Find(folded)) {
      ++atoms[found].references;
      return found;
    }
    // There are 0x4000 numbers from 0xC000 to 0xFFFF; without this check the search below would
    // never end on a full table.
    if (atoms.size() >= 0x4000) return 0;  // the table is full
    while (atoms.count(next)) next = next == 0xFFFF ? 0xC000 : ATOM(next + 1);
    const ATOM atom = next;
    atoms[atom] = AtomRec{name, folded, 1};
    next = next == 0xFFFF ? 0xC000 : ATOM(next + 1);
    return atom;
  }
};

// The two tables count independently, so the same number can stand for an atom in one and a
// message in the other.
struct Atoms {
  std::mutex lock;
  AtomTable global;    // --- protected by lock
  AtomTable messages;  // --- protected by lock
};

Atoms& State() {
  static Atoms* a = new Atoms;  // lives to the very end: threads end after main
  return *a;
}

// "#123" names the integer atom 123.
bool IntegerAtom(LPCSTR name, ATOM* atom) {
  // Tested first because such a name is a small number in a pointer's place and must not be
  // dereferenced.
  if (IS_INTRESOURCE(name)) {
    *atom = ATOM(reinterpret_cast<uintptr_t>(name));
    return true;
  }
  // The digit check keeps out "#-1" and "# 5", which strtoul would accept.
  if (name[0] != '#' || name[1] < '0' || name[1] > '9') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(name + 1, &end, 10);
  // "#12x" and numbers from MAXINTATOM up are not integer atoms; the callers then treat them as
  // ordinary names.
  if (*end || v >= MAXINTATOM) return false;
  *atom = ATOM(v);
  return true;
}

bool NameUsable(LPCSTR name) {
  return name && (IS_INTRESOURCE(name) || (*name && strlen(name) <= 255));
}

}  // namespace

// Uses the table behind RegisterWindowMessageA, so a program registering "TaskbarCreated" gets
// this same number.
UINT TaskbarCreatedMessage() {
  Atoms& s = State();
  std::lock_guard guard(s.lock);
  return s.messages.Add("TaskbarCreated");
}

}  // namespace win32::detail

using namespace win32::detail;

ATOM WINAPI GlobalAddAtomA(LPCSTR name) {
  return win32::detail::Contained("GlobalAddAtomA", ATOM(0), [&]() -> ATOM {
    ATOM atom = 0;
    if (NameUsable(name)) {
      if (IntegerAtom(name, &atom)) {
        // Integer atoms are not stored or counted. The upper bound matters for numbers passed as
        // pointers, which IntegerAtom does not limit.
        if (atom == 0 || atom >= MAXINTATOM) atom = 0;
      } else {
        Atoms& s = State();
        std::lock_guard guard(s.lock);
        atom = s.global.Add(name);
      }
    }
    if (!atom) SetLastError(ERROR_INVALID_PARAMETER);
    TRACE_CALL("win32", "GlobalAddAtomA(%s) = %#x", TraceText(name).c_str(), atom);
    return atom;
  });
}

ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
  ATOM result = 0;
  // Integer atoms have nothing to release and succeed at once. Success is 0; failure returns the
  // atom itself.
  if (atom >= MAXINTATOM) {
    Atoms& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.global.atoms.find(atom);
    if (it == s.global.atoms.end()) {
      result = atom;
      SetLastError(ERROR_INVALID_HANDLE);
    } else if (--it->second.references == 0) {
      s.global.atoms.erase(it);
    }
  }
  TRACE_CALL("win32", "GlobalDeleteAtom(%#x) = %#x", atom, result);
  return result;
}

ATOM WINAPI GlobalFindAtomA(LPCSTR name) {
  return win32::detail::Contained("GlobalFindAtomA", ATOM(0), [&]() -> ATOM {
    ATOM atom = 0;
    if (NameUsable(name)) {
      if (IntegerAtom(name, &atom)) {
        if (atom >= MAXINTATOM) atom = 0;
      } else {
        Atoms& s = State();
        std::lock_guard guard(s.lock);
        // Looking a name up adds no reference, so it needs no matching delete.
        atom = s.global.Find(Fold1251(name));
      }
    }
    if (!atom) SetLastError(ERROR_FILE_NOT_FOUND);
    TRACE_CALL("win32", "GlobalFindAtomA(%s) = %#x", TraceText(name).c_str(), atom);
    return atom;
  });
}

UINT WINAPI GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size) {
  std::string name;
  if (atom > 0 && atom < MAXINTATOM) {
    name = "#" + std::to_string(atom);
  } else {
    Atoms& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.global.atoms.find(atom);
    // Copied under the lock, because the record may be erased by another thread once it is
    // released.
    if (it != s.global.atoms.end()) name = it->second.name;
  }
  if (name.empty() || !buffer || size <= 0) {
    // An unknown atom is reported ahead of an unusable buffer when both apply.
    SetLastError(name.empty() ? ERROR_INVALID_HANDLE : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return UINT(CopyOut(name, buffer, size_t(size)));
}

UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  return win32::detail::Contained("RegisterWindowMessageA", UINT(0), [&]() -> UINT {
    UINT message = 0;
    if (name && !IS_INTRESOURCE(name) && *name) {
      Atoms& s = State();
      std::lock_guard guard(s.lock);
      // Registering a name again returns its first number; messages are never removed from their
      // table.
      message = s.messages.Add(name);
    }
    if (!message) SetLastError(ERROR_INVALID_PARAMETER);
    TRACE_CALL("win32", "RegisterWindowMessageA(%s) = %#x", TraceText(name).c_str(), message);
    return message;
  });
}
