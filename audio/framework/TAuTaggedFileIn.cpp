/*
 * Builds the four tag containers and deletes them here, where the includes complete the types the
 * header only forward-declares.
 */
#include "audio/framework/TAuTaggedFileIn.h"

#include <memory>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TCommonTags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"

TAuTaggedFileIn::TAuTaggedFileIn(TComponent* Owner) : TAuFileIn(Owner) {
  // If a later allocation throws, this destructor never runs; the local owners free what exists
  // already.
  auto id3v1 = std::make_unique<TId3v1Tags>();
  auto id3v2 = std::make_unique<TId3v2Tags>();
  auto ape = std::make_unique<TAPEv2Tags>();
  auto common = std::make_unique<TCommonTags>();
  // Nothing from here on can throw, so ownership passes whole.
  Id3v1Tags = id3v1.release();
  Id3v2Tags = id3v2.release();
  APEv2Tags = ape.release();
  CommonTags = common.release();
}

TAuTaggedFileIn::~TAuTaggedFileIn() {
  delete Id3v1Tags;
  Id3v1Tags = nullptr;
  delete Id3v2Tags;
  Id3v2Tags = nullptr;
  delete APEv2Tags;
  APEv2Tags = nullptr;
  delete CommonTags;
  CommonTags = nullptr;
}
