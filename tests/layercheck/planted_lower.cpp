// A lower unit that reaches an upper one through a hand-written declaration.
// It compiles and would link in a program that takes both; the layer check
// must refuse it.
int planted_upper_call(int x);

int planted_lower_entry(int x) { return planted_upper_call(x) + 1; }
