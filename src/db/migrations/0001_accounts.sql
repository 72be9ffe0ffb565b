-- Accounts, their friends and other keys, the bans, and the lease of each account in play.
-- Every text is the 8-bit text of the account files, one byte per character: the server's
-- connections speak LATIN1, so each byte keeps its value.

-- The "Account" section of an account file, one column per key; `version` goes up by one with
-- every save, so that a save can tell whether the row is still the one it loaded.
CREATE TABLE accounts (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name         text NOT NULL
                 CHECK (name ~ '^[A-Za-z0-9_]([A-Za-z0-9_ ]*[A-Za-z0-9_])?$'
                        AND length(name) <= 20),
  password     text NOT NULL DEFAULT '',
  points       smallint NOT NULL DEFAULT 0,
  access       smallint NOT NULL DEFAULT 0 CHECK (access BETWEEN 0 AND 255),
  email        text NOT NULL DEFAULT '',
  location     text NOT NULL DEFAULT '',
  message      text NOT NULL DEFAULT '',
  guild        text NOT NULL DEFAULT '',
  guild_access smallint NOT NULL DEFAULT 0 CHECK (guild_access BETWEEN 0 AND 255),
  website      text NOT NULL DEFAULT '',
  real_name    text NOT NULL DEFAULT '',
  avatar       text NOT NULL DEFAULT '',
  registered   text NOT NULL DEFAULT '',
  version      bigint NOT NULL DEFAULT 1
);
-- Names are found without regard to letter case, and one name is one account whatever its case.
CREATE UNIQUE INDEX accounts_name_key ON accounts (lower(name));

-- Every other key of an account file (another section, a key this schema has no column for), so
-- that moving accounts between the files and the database loses nothing.
CREATE TABLE account_keys (
  account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  section    text NOT NULL,
  key        text NOT NULL,
  value      text NOT NULL
);
CREATE UNIQUE INDEX account_keys_key ON account_keys (account_id, lower(section), lower(key));

-- The friend list in the order the names were added: position 1, 2, ...
CREATE TABLE friends (
  account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  position   integer NOT NULL CHECK (position >= 1),
  name       text NOT NULL,
  PRIMARY KEY (account_id, position)
);

-- The ban list in the order the bans were made: numbered by id, which never changes, so a
-- listing's numbers stay those of the same bans while other lobbies add more.
CREATE TABLE bans (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  address_part text NOT NULL,
  banned_by    text NOT NULL,
  banned_at    timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX bans_address_part ON bans (address_part);

-- The lobby an account is in play on, until it lets go or the lease runs out (a lobby that
-- stopped without letting go).
CREATE TABLE leases (
  account_id bigint PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  lobby      text NOT NULL CHECK (lobby <> ''),
  expires_at timestamptz NOT NULL
);
CREATE INDEX leases_lobby ON leases (lobby);
