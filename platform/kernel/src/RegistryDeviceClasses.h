#pragma once
// The device classes of the registry that drivers recognise by class name
// (IOUSBDevice, IOUSBHostDevice, IOUSBInterface, IOUSBHostInterface, IOFireWireUnit, IOPCIDevice, IOThunderboltSwitch,
// AppleSDXC, IOCDMedia, IODVDMedia). Nothing refers to them but their names, so
// whoever creates them by name calls this once to have them linked in.

namespace qvp_kernel_platform {
namespace detail {

void linkRegistryDeviceClasses();

}  // namespace detail
}  // namespace qvp_kernel_platform
