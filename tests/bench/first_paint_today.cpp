// Preloaded into the program by the first-paint benchmark, so that the same build also
// runs as it does with WebKit's default settings: the program's choice of hardware-
// acceleration policy is dropped here and never reaches WebKit.
#include <webkit2/webkit2.h>

extern "C" void webkit_settings_set_hardware_acceleration_policy(WebKitSettings*, WebKitHardwareAccelerationPolicy) {}
