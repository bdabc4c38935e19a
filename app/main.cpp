#include "Application.h"
#include "MainUnit.h"

int main(int argc, char* argv[]) {
  TApplication Application(argc, argv);
  Application.CreateForm(HadrelPandeckSeekwell);
  return Application.Run();
}
