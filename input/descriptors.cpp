// Placeholder until the descriptors land.
#include "image_info.h"

ImageInfo image_info;
void load_image_info(const std::string&) {}
int read_fal_descriptor(const std::string&, int&, int&) { return -1; }
int read_ipr_descriptor(const std::string&, int&, int&) { return -1; }
int read_rzp_header(const std::string&, int&, int&) { return -1; }
