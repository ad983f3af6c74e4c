// The namespace table of the generated client, which gSOAP's runtime library looks up by name.
// One table serves the three services: soapcpp2 writes the same namespaces into each map.
#include "soapH.h"

#include "DeviceBinding.nsmap"
