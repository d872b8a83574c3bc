// The system-property module: six requests on the platform's properties.
//
//   code  request (after the code)        reply (after the result)
//   1     string key, string value        -        result: property_set's
//   2     string key                      string   result: value length
//   3     string key, string default      string   result: value length
//   4     string key, int32 default       -        result: the value
//   5     string key, int64 default       int64    result: -1 equals default, else 0
//   6     string key, bool default        bool     result: -1 equals default, else 0
//
// Strings travel as UTF-16 and reach the properties as UTF-8. A request
// whose arguments are missing or malformed answers BAD_VALUE (-22) and
// touches no property.
#pragma once

#include "MwDispatch.h"
#include "MwObject.h"

class propertiesctrl : public MwObject {
  MW_DECLARE_MODULE(propertiesctrl)

 public:
  enum : uint32_t {
    kSet = 1,
    kGet = 2,
    kGetDefault = 3,
    kGetInt = 4,
    kGetLong = 5,
    kGetBoolean = 6,
  };

  int instantiate(IMwDispatch* dispatch) override;
  int deinstantiate() override;

  static int (*m_pfnInit)(IMwDispatch* dispatch);
  static int (*m_pfnExit)();

 private:
  propertiesctrl() = default;
};
