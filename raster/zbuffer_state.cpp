// The depth buffer's storage, shared by the rasterizer and the frame pipeline (which clears it).
#include <cstdint>

std::uint32_t* zbuffer = nullptr;
std::int32_t zbuffer_flag = 0;
