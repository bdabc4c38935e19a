#include "ui/Application.h"
#include "ui/MainUnit.h"

// Takes no arguments and reads neither the command line nor the environment.
int main() {
  TApplication Application;
  Application.CreateForm(HadrelPandeckSeekwell);
  return Application.Run();
}
