// The input of soapcpp2: the WS-Security header elements and the ONVIF client wsdl2h made.
#import "wsse.h"
#import "onvif.h"
