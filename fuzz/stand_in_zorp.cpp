// A stand-in for zorp beside the duplicate-info fuzz target: quorl runs it,
// and it leaves the zorplist.tmp that the target wrote as it is.
int main() { return 0; }
