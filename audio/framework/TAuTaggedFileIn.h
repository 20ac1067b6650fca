// TAuTaggedFileIn: a file input that owns four tag containers, created with it and freed
// with it. The derived source fills them when it opens (the network input fills
// Id3v2Tags). A container has no lock of its own: the source writes it under OpenLock.
#pragma once

#include "audio/framework/TAuFileIn.h"

class TId3v1Tags;
class TId3v2Tags;
class TAPEv2Tags;
class TCommonTags;

class TAuTaggedFileIn : public TAuFileIn {
 public:
  // Creates the containers in the order Id3v1Tags, Id3v2Tags, APEv2Tags, CommonTags.
  explicit TAuTaggedFileIn(TComponent* Owner);
  // Frees them in the same order, before the rest of the object.
  ~TAuTaggedFileIn() override;

  TId3v1Tags* Id3v1Tags = nullptr;    // owned
  TId3v2Tags* Id3v2Tags = nullptr;    // owned
  TAPEv2Tags* APEv2Tags = nullptr;    // owned
  TCommonTags* CommonTags = nullptr;  // owned
};
