// zarv: the desktop application.
#include "app/host_app.h"

int main() { return zarv::app::run_host(); }
