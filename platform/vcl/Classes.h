// The class library's base classes: objects, persistent objects, components with an
// owner and removal notification, and threads with synchronized calls to the main
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Text.h"

class TObject {
 public:
  virtual ~TObject() = default;

  // The class's own name without namespaces, "TStringList" for a TStringList.
  virtual AnsiString ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object that can take over the content of another one.
class TPersistent : public TObject {
 public:
  // Copies source into this object. The base form asks source->AssignTo(this); a
  // derived class overrides it for the sources it knows and hands the others on to
  // TPersistent::Assign. No source at all raises the assignment error.
  virtual void Assign(TPersistent* source);

 protected:
  // Copies this object into dest. The base form raises the assignment error,
  // EConvertError "Cannot assign a <this class> to a <dest class>".
  virtual void AssignTo(TPersistent* dest);

 private:
  // Raises the assignment error for copying source (nullptr: "nil") into this object.
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TOperation { opInsert, opRemove };

// A component may have an owner, which frees it when the owner itself is freed, and
// it can ask other components to tell it when they go away (FreeNotification).
//
// Destruction of a component, in this order:
//   1. every component linked to it by FreeNotification (either way round) gets
//      Notification(it, opRemove), the last linked first, and the links are dropped;
//   2. the components it owns are freed, the last added first;
//   3. its owner gets Notification(it, opRemove) and drops it.
// By then the derived parts of the component are gone: a Notification handler may
// compare the pointer, never call the component.
//
// Components belong to the main thread; nothing here is guarded by a lock.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const AnsiString& Name() const { return FName; }
  void SetName(const AnsiString& name) { FName = name; }
  intptr_t Tag = 0;

  // The components this one owns, in the order they were added.
  int ComponentCount() const { return int(FComponents.size()); }
  TComponent* Components(int index) const;  // EListError outside 0..ComponentCount()-1
  // The first owned component of that name, letter case ignored; nullptr when none.
  TComponent* FindComponent(const AnsiString& name) const;

  // Takes component over from its current owner (if any); this gets opInsert.
  void InsertComponent(TComponent* component);
  // Gives up ownership of component; this gets opRemove and component has no owner.
  void RemoveComponent(TComponent* component);

  // Asks to be told through Notification(component, opRemove) when component is
  // freed. The link works both ways: whichever of the two goes first tells the other.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

 protected:
  // Called on this component when one it owns or one it is linked to is inserted or
  // removed. The base form does nothing: the links are kept by the library itself.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  static void Unlink(std::vector<TComponent*>& list, TComponent* component);

  TComponent* FOwner = nullptr;
  AnsiString FName;
  std::vector<TComponent*> FComponents;    // owned
  std::vector<TComponent*> FFreeNotifies;  // linked both ways, not owned
};

// An ordered list of 8-bit text lines with name=value access, as the station list
// file uses it.
//
// - Entries are bytes (code page 1251) and are never re-encoded.
// - Not sorted; duplicates are kept.
// - The name of an entry is the text before its first "=" (empty when it has none), its
//   value all text after that "=". Look-ups by name ignore letter case (code page 1251
//   letters included), take the first match and only match entries that have a "=".
// - Text and files: on reading, a line ends at CR LF, a lone CR or a lone LF, and no
//   empty entry follows a final line break; on writing, every entry, the last one
//   included, is followed by CR LF.
// - An index outside 0..Count()-1 raises EListError.
//
// No lock: one thread at a time may change the list. Replacing the text of an entry
// (SetString, SetValue of an existing name) never moves the others, so another thread
// may read Count() meanwhile.
class TStringList : public TPersistent {
 public:
  int Count() const { return int(FStrings.size()); }
  AnsiString Strings(int index) const;
  void SetString(int index, const AnsiString& s);

  AnsiString Names(int index) const;
  AnsiString ValueFromIndex(int index) const;
  // The index of the first entry equal to s, letter case ignored; -1 when none.
  int IndexOf(const AnsiString& s) const;
  // The index of the first entry of that name; -1 when none.
  int IndexOfName(const AnsiString& name) const;
  // The value of the first entry of that name; empty when there is none.
  AnsiString Values(const AnsiString& name) const;
  // Replaces the first entry of that name by "name=value" in its place (the name as
  // given here), or appends "name=value" when there is none. An empty value is stored
  // as such: no entry is ever deleted here.
  void SetValue(const AnsiString& name, const AnsiString& value);

  // Appends s; returns its index.
  int Add(const AnsiString& s);
  // Inserts s before index; index Count() appends.
  void Insert(int index, const AnsiString& s);
  void Delete(int index);
  void Clear() { FStrings.clear(); }

  AnsiString Text() const;
  void SetText(const AnsiString& text);

  // Replaces the list with the lines of the file at path (bytes, passed unchanged to the
  // system). A file that cannot be opened or read raises EInOutError naming the path
  // and the system's reason; the list is left as it was.
  void LoadFromFile(const AnsiString& path);
  // Writes Text() to path, replacing the file in one step: the lines go to a temporary
  // file in the same folder, which is flushed to disk, given the old file's permission
  // bits and renamed over the old file. A symbolic link at path stays: the file it
  // points to is replaced. On any failure the temporary file is removed, the old file
  // is left untouched, and EInOutError names the path and the system's reason.
  void SaveToFile(const AnsiString& path) const;

  // Takes over the entries of another TStringList; other sources as TPersistent does.
  void Assign(TPersistent* source) override;

 private:
  void CheckIndex(int index) const;

  std::vector<AnsiString> FStrings;
};

namespace vcl {

// What a conditional replacement expects at the path: no file, or these bytes.
struct FileExpectation {
  bool missing = false;
  AnsiString bytes;
};

// Replaces the file at `path` with `text` in one step, as TStringList::SaveToFile does
// (temporary file beside it, flushed, the old permission bits, renamed over it; a
// symbolic link stays and the file it names is replaced). With `expected`, only while
// the path holds what it says: the new file is exchanged with the old one in one step
// and what came out is compared; a file saved by someone else in between goes back in
// its place, and the result is false (read again and retry). Without `expected` the
// file is replaced whatever it holds. Raises EInOutError as SaveToFile does.
bool ReplaceFileText(const AnsiString& path, const AnsiString& text,
                     const FileExpectation* expected);

}  // namespace vcl

// Raised for a misuse of a thread: starting it twice, or asking for the main thread's
// work from another thread.
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A thread of the program. Created idle; Start runs Execute on a new thread, named
// threadName for the system and the call trace.
//
// The object is never freed on its own when the thread ends: its owner deletes it.
// Deleting a running thread asks it to terminate and waits for it. A derived class
// whose Execute uses its own fields must end the thread in its own destructor
// (Terminate, then WaitFor): by the time ~TThread runs those fields are gone.
//
// Nothing escapes a thread: an exception that leaves Execute is caught there, its
// message kept in FatalExceptionMessage, and the thread ends normally.
class TThread : public TObject {
 public:
  explicit TThread(AnsiString threadName);
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a new thread. Raises EThread when the thread was started before.
  void Start();
  // Asks Execute to end; Execute looks at Terminated() and decides when.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Waits until Execute has ended. On the main thread it runs the pending synchronized
  // calls while it waits, so a thread that synchronizes on its way out cannot lock
  // against the waiter. Returns at once for a thread that was never started.
  // Raises EThread when a thread waits for itself.
  void WaitFor();
  // True once Execute has ended (normally or by an exception).
  bool Finished() const { return FFinished.load(); }
  // The message of the exception that ended Execute; empty when none did.
  AnsiString FatalExceptionMessage() const;
  const AnsiString& ThreadName() const { return FThreadName; }

  // Runs method on the main thread and waits until it has run; an exception of method
  // is raised again here. On the main thread itself method runs at once. Usable from
  // any thread; thread (may be nullptr) only names the caller in the trace.
  // Calls are queued first in, first out and run one at a time; a call queued while
  // the main thread is busy elsewhere waits until the main thread runs its calls
  // (CheckSynchronize, WaitFor, or the wake-up message of the desktop stand-in).
  static void Synchronize(TThread* thread, std::function<void()> method);

  // The TThread whose Execute runs on the calling thread; nullptr on other threads.
  static TThread* CurrentThread();

 protected:
  // The thread's body. Runs once, on the new thread.
  virtual void Execute() = 0;
  // Synchronize on behalf of this thread.
  void Synchronize(std::function<void()> method) { Synchronize(this, std::move(method)); }

 private:
  void Run();

  const AnsiString FThreadName;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};  // set under the library's queue lock
  std::thread FHandle;                 // guarded by FHandleLock
  std::mutex FHandleLock;
  mutable std::mutex FFatalLock;
  AnsiString FFatalMessage;  // guarded by FFatalLock
};

// Main thread only: runs every synchronized call that is pending, first in first out.
// When none is pending it waits up to timeoutMs for one to be queued. Returns whether
// any ran. Raises EThread on any other thread.
bool CheckSynchronize(int timeoutMs = 0);

// Installs the hook called each time a synchronized call is queued, on the queuing
// thread, after the call is pending and with no queue lock held; the desktop stand-in
// posts the wake-up message to its hidden application window with it, and the main
// thread then runs CheckSynchronize. An empty hook removes it. Once this returns, no
// call of the previous hook is still running, so its owner may free what it captured.
// CheckSynchronize(timeout) wakes up for a new call with or without a hook.
void SetWakeMainThread(std::function<void()> wake);

// True on the process's initial thread.
bool IsMainThread();
