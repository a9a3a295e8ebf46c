// Linked exactly like the desktop program but without its packed front end,
// so the build can list the shared libraries the program loads (for the
// notices of the open-source parts) before the program itself exists.
int main() { return 0; }
