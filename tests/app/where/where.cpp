// Prints where the program finds its helper programs and its resources,
// by the same rules the program uses: the install test copies it beside an
// installed program and checks both lines.
#include <cstdio>

#include "platform/data_folder.hpp"

int main() {
  auto helpers = platform::helper_folder();
  auto resources = platform::resource_folder();
  std::printf("helpers %s\nresources %s\n", helpers ? helpers->c_str() : "-", resources ? resources->c_str() : "-");
}
