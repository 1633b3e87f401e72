// Program start: one export run per start.
int main() { return 0; }
