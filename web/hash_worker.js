// Hashes scan-outs for the page's test mode beside the program: each message is one picture's
// RGBA bytes, each answer its SHA-256 in hex.
'use strict';

onmessage = async (e) => {
  const digest = await crypto.subtle.digest('SHA-256', e.data.bytes);
  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  postMessage({ id: e.data.id, hex });
};
