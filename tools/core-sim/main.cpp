// The stand-in measuring core, for the demo and the tests.
int main() { return 0; }
