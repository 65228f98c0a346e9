// The program's entry: the resource tables first, then the framework's
// start-up with the application object.
#include <cstdio>

#include "demo/CgDemoApp.h"
#include "demo/DemoResources.h"

int main(int argc, char** argv) {
  // Naming the application object here also links it into the program.
  if (AfxGetApp() != &theApp) {
    std::fprintf(stderr, "CgDemoQm4400ruz: the application object is missing\n");
    return 1;
  }
  if (!cgdemo::RegisterDemoResources()) return 1;
  return qmafx::AfxWinMain(argc, argv);
}
