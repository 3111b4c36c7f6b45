#ifndef ARAVISTESTING_H
#define ARAVISTESTING_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/aravistesting.h: only the aravis camera library and tests include it"
#endif

// What the tests of this library may ask of a handle, and programs never do.
namespace araviscamera::testing {

// Whether aravis holds control of the handle's GigE camera: false once it has
// seen that the camera gave control up.
bool holdsControl(void *handle);

}

#endif
