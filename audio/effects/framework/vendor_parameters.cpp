/*
 * Forwards key=value text to the vendor parameter calls, copying a reply into a std::string before
 * freeing the C buffer that held it.
 */
#include "vendor_parameters.h"

#include <qvaudioutils.h>

#include <cstdlib>

namespace torvane::effect {

void SendVendorParameters(const std::string& kvpairs) { setVendorParameters(kvpairs.c_str()); }

std::string QueryVendorParameters(const std::string& kvpairs) {
  char* reply = getVendorParameters(kvpairs.c_str());
  if (reply == nullptr) return "";
  std::string text(reply);
  std::free(reply);
  return text;
}

}  // namespace torvane::effect
