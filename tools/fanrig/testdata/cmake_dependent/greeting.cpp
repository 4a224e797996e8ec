// Supplies the text main prints, from a separate translation unit.
const char* Greeting() { return "Hello from the dependent."; }
