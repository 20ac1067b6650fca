// TAuTags: the store behind every tag container, a small set of keys with a variant
// value each.
//
// A derived class registers its keys, with their first values, in its constructor
// (AddTag) and offers typed properties over them; the set of keys never changes
// afterwards. Keys are ANSI text, compared without regard to letter case; an
// unregistered key is never an error: it reads as an unassigned value, empty text or
// 0, and writes to it are ignored.
//
// A container has no lock of its own: its owner makes sure one party at a time reads
// or writes it (the network input fills its container under its open lock; the tap
// reads its own when it starts a recording).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"
#include "platform/vcl/Variants.h"

// One value of a container, in a heap record of its own owned by the container.
struct TTagValueInfo {
  Variant Value;
};

class TAuTags : public TPersistent {
 public:
  TAuTags();
  ~TAuTags() override;
  TAuTags(const TAuTags&) = delete;
  TAuTags& operator=(const TAuTags&) = delete;

  // From another container: ClearTags, then every key of Source, in sorted order, is
  // set here with SetTag (keys this container does not have are skipped). Assigning a
  // container to itself changes nothing. Any other source, or none, raises the
  // assignment error (EConvertError "Cannot assign a ... to a ...").
  void Assign(TPersistent* Source) override;

  // File operations on an open file descriptor (-1: none). The base forms only test
  // the descriptor: FileHasTags and WriteTagsTo say whether it is valid, ReadTagsFrom
  // clears the values for a valid one and says the same. Option is for a derived
  // writer; the base form ignores it.
  virtual bool FileHasTags(int FileHandle);
  virtual bool ReadTagsFrom(int FileHandle);
  virtual bool WriteTagsTo(int FileHandle, bool Option);

  // Registers Key with a copy of Value. An empty key: false, nothing added. A key
  // already registered keeps its value. True for any non-empty key.
  bool AddTag(const AnsiString& Key, const Variant& Value);

  // A copy of the value of Key; unassigned for an unregistered key.
  Variant GetTag(const AnsiString& Key) const;

  // Replaces the value of a registered key, unless the stored value is the same (both
  // unassigned, or both assigned and equal under the variant comparison, which
  // compares text and numbers by converting). Unregistered keys are ignored.
  void SetTag(const AnsiString& Key, const Variant& Value);

  // Integers: the value (unsigned 32-bit ones wrap to negative). Text: the integer it
  // holds, 0 when it holds none. Anything else, or an unregistered key: 0.
  int32_t GetTagAsInteger(const AnsiString& Key) const;
  // Integers: decimal text. Text: the text (wide text turned into code page 1251).
  // Anything else, or an unregistered key: empty.
  AnsiString GetTagAsString(const AnsiString& Key) const;
  // Integers: decimal text. Text: the text as UTF-16. Anything else: empty.
  WideString GetTagAsWideString(const AnsiString& Key) const;

  // Every value becomes unassigned; the keys stay.
  void ClearTags();

  // The number of keys, and the key at Index in sorted order ("" outside
  // 0..TagCount()-1).
  int32_t TagCount() const;
  AnsiString TagName(int32_t Index) const;

 protected:
  // The mirror of Assign: a container Dest is cleared and receives this container's
  // values; anything else raises the assignment error.
  void AssignTo(TPersistent* Dest) override;

  struct TTagEntry {
    AnsiString Key;
    std::unique_ptr<TTagValueInfo> Info;
  };
  // Sorted by key, letter case ignored; one entry per key.
  std::vector<TTagEntry> TagList;

 private:
  // The entry of Key, nullptr when Key is not registered. Binary search.
  const TTagEntry* FindEntry(const AnsiString& Key) const;
  TTagEntry* FindEntry(const AnsiString& Key);
  // Sort order of TagList: keys compared without regard to letter case.
  static bool EntryBefore(const TTagEntry& Entry, const AnsiString& Key);
  // Clears Dest and sets each of this container's keys on it.
  void CopyValuesTo(TAuTags* Dest) const;
};
