/*
 * Picks the kernel table at run time: AVX2 kernels when the processor has both AVX2 and FMA, the
 * generic ones otherwise.
 */
#include "platform/ml/Kernels.h"

namespace dorediz::ml::kernels {

namespace generic {
const KernelSet& kernelSet();
}
#if defined(__x86_64__)
namespace avx2 {
const KernelSet& kernelSet();
}
#endif

const KernelSet& genericKernels() {
    return generic::kernelSet();
}

const KernelSet& bestKernels() {
#if defined(__x86_64__)
    // Tested once, on the first call; later calls reuse the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) {
        return avx2::kernelSet();
    }
#endif
    return generic::kernelSet();
}

}  // namespace dorediz::ml::kernels
