// The allocator record of the ROS 2 C layer.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rcutils_allocator_s {
  void* (*allocate)(size_t size, void* state);
  void (*deallocate)(void* pointer, void* state);
  void* (*reallocate)(void* pointer, size_t size, void* state);
  void* (*zero_allocate)(size_t number_of_elements, size_t size_of_element, void* state);
  void* state;
} rcutils_allocator_t;

// The allocator on malloc, free, realloc and calloc.
rcutils_allocator_t rcutils_get_default_allocator(void);

#ifdef __cplusplus
}
#endif
