import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// The unit tests run beside the whole C++ suite, on a machine that can be fully loaded: an awaited
// change gets five seconds (not one) before a test gives up on it. Passing tests do not wait longer.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => cleanup());
