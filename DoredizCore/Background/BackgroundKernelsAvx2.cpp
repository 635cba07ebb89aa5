// The background kernels built for AVX2 with FMA (compile options set in CMakeLists.txt); used
// only when the processor has both.
#if defined(__x86_64__)
#define DOREDIZ_BG_ISA avx2
#define DOREDIZ_BG_ISA_NAME "avx2"
#include "DoredizCore/Background/BackgroundKernels.inc"
#endif
