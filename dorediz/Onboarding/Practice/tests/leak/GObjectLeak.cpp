// Leaks one GObject on purpose from a function of ours and ends: built as the programs people
// run are (their sanitizer settings), LeakSanitizer must name that function at exit.
#include <glib-object.h>

namespace {

__attribute__((noinline)) void leakAGObjectOnPurpose() {
    GObject* lost = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    static_cast<void>(lost);
}

}  // namespace

int main() {
    leakAGObjectOnPurpose();
    return 0;
}
