// Runs before the inline script of the page, so it sees the policy's verdict on it.
window.earlyRan = true;
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective));
