#include "QVPDeviceController/QVPDeviceRightsUserClient.h"

OSDefineMetaClassAndStructors(com_varnholt_driver_QVPDeviceRightsUserClient, IOUserClient)

void com_varnholt_driver_QVPDeviceRightsUserClient::notifyDeviceStatusChanged(DeviceEventMessages event,
                                                                             OSString* deviceData) {
  (void)event;
  (void)deviceData;
}

bool com_varnholt_driver_QVPDeviceRightsUserClient::stopDeviceEventListener() { return false; }
