// The upper unit of the planted pair: it defines what the lower one calls.
int planted_upper_call(int x) { return x * 2; }
