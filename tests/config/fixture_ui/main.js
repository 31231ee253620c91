// A fixture script: the table only stores and hashes it.
document.getElementById("panel").textContent = "ready";
