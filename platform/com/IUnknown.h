// IUnknown: the root of every runtime interface.
//
// An object hands out counted references: AddRef adds one, Release drops one and the
// object goes away with the last. QueryInterface asks an object for another of its
// interfaces; on success it stores an added reference in *ppvObject, on failure it
// stores null and returns E_NOINTERFACE (E_POINTER for a null ppvObject).
//
// Every interface declares its identifier as `kIid` and its direct base as
// `InterfaceBase`, so com::Object can answer QueryInterface for the whole chain:
//
//   struct IWMStatusCallback : IUnknown {
//     using InterfaceBase = IUnknown;
//     static constexpr IID kIid = com::MakeGuid("...");
//     virtual HRESULT OnStatus(...) = 0;
//   };
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

class IUnknown {
 public:
  static constexpr IID kIid = {
      0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects go away through Release, never by delete on an interface. The destructor
  // is virtual so that the object's own class is destroyed whatever interface the
  // last reference came through.
  virtual ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::kIid;
