// The background kernels for any x86-64 processor (or any other target).
#define DOREDIZ_BG_ISA baseline
#define DOREDIZ_BG_ISA_NAME "baseline"
#include "DoredizCore/Background/BackgroundKernels.inc"
