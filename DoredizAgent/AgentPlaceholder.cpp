// Placeholder until the first agent type lands.
