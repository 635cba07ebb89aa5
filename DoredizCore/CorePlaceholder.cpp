// Placeholder until the first core type lands.
