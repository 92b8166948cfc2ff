// Marks a symbol the shared library exports; everything else stays hidden.
#pragma once

#define QORIM_EXPORT __attribute__((visibility("default")))
