// A program with a version of its own, for test_version to read from its file.
int main() { return 0; }
