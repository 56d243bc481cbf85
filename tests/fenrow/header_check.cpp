// javac's header and the bridge's declarations together: a method whose name
// or parameters drift on either side is a conflicting declaration.
#include "lumo_applet_jsorvik_JSorvikNative.h"
#include "jsorvik_native.h"
