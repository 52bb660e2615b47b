// kdfitter: registers the product with the IDEs named on the command line,
// or removes it again with -U.
#include "Kdfitter/KdfitterUtils.h"

int main(int argc, char** argv) { return zel::KdfitterMain(argc, argv); }
