// The link check of one layer (CMakeLists.txt, layer_check_LAYER): linked
// with every object of the layer and only the layers below it, so that a
// call into a higher layer is an undefined symbol and fails the build.
int main() { return 0; }
