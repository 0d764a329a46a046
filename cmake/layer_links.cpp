// The program of a layer's link check: every object of the layer is linked
// in, with only the layers below it, so that a call going up is an undefined
// reference and the build fails.
int main() { return 0; }
