"""The local service peer: HTTPS + WSS stand-in for DazEviza's outside services."""
