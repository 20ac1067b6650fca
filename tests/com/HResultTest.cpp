/*
 * Holds the result codes and their macros to fixed numbers: the value behind each name, the
 * success and failure tests, packing and unpacking, and the mapping of system errors. Tables drive
 * three of the four tests, and each failure message carries the name or number of its entry.
 */
#include <gtest/gtest.h>

#include "platform/com/HResult.h"

namespace {

TEST(HResult, CodesHaveThePlatformsNumbers) {
  struct Case {
    const char* name;
    HRESULT code;
    uint32_t value;
  };
  const Case cases[] = {
      {"S_OK", S_OK, 0x00000000u},
      {"S_FALSE", S_FALSE, 0x00000001u},
      {"E_NOTIMPL", E_NOTIMPL, 0x80004001u},
      {"E_NOINTERFACE", E_NOINTERFACE, 0x80004002u},
      {"E_POINTER", E_POINTER, 0x80004003u},
      {"E_ABORT", E_ABORT, 0x80004004u},
      {"E_FAIL", E_FAIL, 0x80004005u},
      {"E_PENDING", E_PENDING, 0x8000000Au},
      {"E_BOUNDS", E_BOUNDS, 0x8000000Bu},
      {"E_UNEXPECTED", E_UNEXPECTED, 0x8000FFFFu},
      {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80070005u},
      {"E_HANDLE", E_HANDLE, 0x80070006u},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000Eu},
      {"E_INVALIDARG", E_INVALIDARG, 0x80070057u},
      {"CLASS_E_NOAGGREGATION", CLASS_E_NOAGGREGATION, 0x80040110u},
      {"CLASS_E_CLASSNOTAVAILABLE", CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, 0x80040154u},
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, 0x800401F0u},
      {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, 0x80010106u},
  };
  // HRESULT is signed and failures have the top bit set, so the codes are cast to unsigned before
  // they meet the table's hex values.
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(c.code), c.value) << c.name;
  // The failure printed as a signed decimal number, as the reader's open error does.
  EXPECT_EQ(E_FAIL, -2147467259);
}

TEST(HResult, SucceededAndFailedFollowTheSeverityBit) {
  struct Case {
    HRESULT code;
    bool succeeded;
  };
  // The limits on both sides of the sign bit are here: 0x7FFFFFFF is still a success, 0x80000000
  // already a failure. S_FALSE is a success although it is not zero.
  const Case cases[] = {
      {S_OK, true},
      {S_FALSE, true},
      {0x7FFFFFFF, true},
      {E_FAIL, false},
      {E_UNEXPECTED, false},
      {E_OUTOFMEMORY, false},
      {static_cast<HRESULT>(0x80000000u), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SUCCEEDED(c.code), c.succeeded) << std::hex << c.code;
    EXPECT_EQ(FAILED(c.code), !c.succeeded) << std::hex << c.code;
    EXPECT_EQ(IS_ERROR(c.code), !c.succeeded) << std::hex << c.code;
  }
}

TEST(HResult, BuildsAndTakesApartCodes) {
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_NULL, 0x4005), E_FAIL);
  // 87 is 0x57; with facility 7 in the upper half and the severity bit on top this gives
  // 0x80070057.
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 87), E_INVALIDARG);
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_NULL, 1), S_FALSE);
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87);
  EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), FACILITY_WIN32);
  EXPECT_EQ(HRESULT_SEVERITY(E_INVALIDARG), SEVERITY_ERROR);
  EXPECT_EQ(HRESULT_SEVERITY(S_FALSE), SEVERITY_SUCCESS);
}

TEST(HResult, SystemErrorsBecomeWin32FacilityCodes) {
  struct Case {
    uint32_t error;
    HRESULT code;
  };
  // Zero needs a case of its own: packed like the others it would become 0x80070000, a failure.
  // Error 5 does get packed, to 0x80070005, while a value with the top bit set passes through.
  const Case cases[] = {
      {0, S_OK},              // no error stays success
      {5, E_ACCESSDENIED},    // ERROR_ACCESS_DENIED
      {6, E_HANDLE},          // ERROR_INVALID_HANDLE
      {14, E_OUTOFMEMORY},    // ERROR_OUTOFMEMORY
      {87, E_INVALIDARG},     // ERROR_INVALID_PARAMETER
      {0x80004005u, E_FAIL},  // already a result code: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(HRESULT_FROM_WIN32(c.error), c.code) << c.error;
}

}  // namespace
