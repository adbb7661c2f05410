// WaitCancelled: what a flow's wait ends with when the flow is ended from outside.
#pragma once

// Thrown into a flow whose wait was ended: its scope ended (its owner went, a logout, the program
// quitting) or what it waited for went away. It is no failure: the flow unwinds quietly.
// Deliberately not a std::exception, so that no handler's "carry on after any error" catch
// swallows it.
struct WaitCancelled
{
};
