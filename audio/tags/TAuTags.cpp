/*
 * Keeps a sorted list of keys, each with one variant in a heap record. AddTag is the one method
 * here that grows the list; later reads and writes find their key by binary search, and the typed
 * getters build on GetTag and leave conversion to the variant. Assign and AssignTo both end in
 * CopyValuesTo, which empties the destination and then matches values by key.
 */
#include "audio/tags/TAuTags.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/SysUtils.h"

// Insertion and search both rely on this order; if they compared keys differently, lower_bound
// could miss a registered key.
bool TAuTags::EntryBefore(const TTagEntry& Entry, const AnsiString& Key) {
  return AnsiCompareText(Entry.Key, Key) < 0;
}

TAuTags::TAuTags() = default;

TAuTags::~TAuTags() = default;  // the value records go with their entries

const TAuTags::TTagEntry* TAuTags::FindEntry(const AnsiString& Key) const {
  auto it = std::lower_bound(TagList.begin(), TagList.end(), Key, EntryBefore);
  // lower_bound gives the first key not before Key, which may be another one: with "Album" and
  // "Title" registered, "Genre" lands on "Title", and the second test turns that into nullptr.
  if (it == TagList.end() || AnsiCompareText(it->Key, Key) != 0) return nullptr;
  return &*it;
}

TAuTags::TTagEntry* TAuTags::FindEntry(const AnsiString& Key) {
  // Takes away only the const that as_const added, since this overload is called on a non-const
  // container.
  return const_cast<TTagEntry*>(std::as_const(*this).FindEntry(Key));
}

bool TAuTags::AddTag(const AnsiString& Key, const Variant& Value) {
  if (Key.empty()) return false;
  auto it = std::lower_bound(TagList.begin(), TagList.end(), Key, EntryBefore);
  // A key already there is refused without an error and keeps its value.
  if (it != TagList.end() && AnsiCompareText(it->Key, Key) == 0) return true;
  // Inserting at the lower bound keeps the list sorted. It can move the entries, so a TTagEntry
  // pointer must not be held across AddTag.
  TagList.insert(it, TTagEntry{Key, std::make_unique<TTagValueInfo>(TTagValueInfo{Value})});
  return true;
}

Variant TAuTags::GetTag(const AnsiString& Key) const {
  const TTagEntry* e = FindEntry(Key);
  return e != nullptr ? e->Info->Value : Variant();
}

void TAuTags::SetTag(const AnsiString& Key, const Variant& Value) {
  TTagEntry* e = FindEntry(Key);
  if (e == nullptr) return;
  Variant& stored = e->Info->Value;
  // Same value, perhaps of another kind ("2008" and 2008): the stored one stays.
  if (VarSameValue(stored, Value)) return;
  stored = Value;
}

int32_t TAuTags::GetTagAsInteger(const AnsiString& Key) const {
  int32_t value = 0;
  if (GetTag(Key).TryAsInteger(value)) return value;
  return 0;  // unassigned, or text that holds no integer
}

AnsiString TAuTags::GetTagAsString(const AnsiString& Key) const {
  return GetTag(Key).AsAnsiString();
}

WideString TAuTags::GetTagAsWideString(const AnsiString& Key) const {
  return GetTag(Key).AsWideString();
}

void TAuTags::ClearTags() {
  for (TTagEntry& e : TagList) e.Info->Value = Variant();
}

int32_t TAuTags::TagCount() const { return int32_t(TagList.size()); }

AnsiString TAuTags::TagName(int32_t Index) const {
  // The negative test has to come before the cast, as -1 would turn into a huge size_t.
  if (Index < 0 || Index >= TagCount()) return AnsiString();
  return TagList[size_t(Index)].Key;
}

// Keys match by spelling, not by meaning: from a TCommonTags to a TId3v2Tags no key matches
// ("Title" against "TIT2"), so Dest just ends up cleared.
void TAuTags::CopyValuesTo(TAuTags* Dest) const {
  Dest->ClearTags();
  for (const TTagEntry& e : TagList) Dest->SetTag(e.Key, e.Info->Value);
}

void TAuTags::Assign(TPersistent* Source) {
  if (auto* tags = dynamic_cast<TAuTags*>(Source)) {
    // Clearing first would wipe the very values to be copied.
    if (tags != this) tags->CopyValuesTo(this);
    return;
  }
  TPersistent::Assign(Source);
}

void TAuTags::AssignTo(TPersistent* Dest) {
  if (auto* tags = dynamic_cast<TAuTags*>(Dest)) {
    if (tags != this) CopyValuesTo(tags);
    return;
  }
  TPersistent::AssignTo(Dest);
}

bool TAuTags::FileHasTags(int FileHandle) { return FileHandle >= 0; }

bool TAuTags::ReadTagsFrom(int FileHandle) {
  if (FileHandle < 0) return false;
  // Reached only for a valid descriptor; a refused one leaves the old values in place.
  ClearTags();
  return true;
}

bool TAuTags::WriteTagsTo(int FileHandle, bool Option) { return FileHandle >= 0; }
