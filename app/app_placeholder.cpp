// Placeholder until the main window arrives.
