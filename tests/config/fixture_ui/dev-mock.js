// Fixture stand-in for the native side.
window.fixtureMock = true;
