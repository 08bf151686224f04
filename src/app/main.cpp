#include "app/start.hpp"

int main() { app::run(); }
