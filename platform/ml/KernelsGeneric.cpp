// The SIMD kernels built for the baseline instruction set.
#define DOREDIZ_ML_ISA generic
#define DOREDIZ_ML_ISA_NAME "generic"
#include "platform/ml/KernelsSimd.inc"
