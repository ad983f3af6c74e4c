// The server program: console mode, or with the single argument "-e" a systemd service.

#include <pellin_application/grpc_server/ServiceRunner.h>

int main(int argc, char* argv[]) { return varnello::pellin::serverMain(argc, argv); }
