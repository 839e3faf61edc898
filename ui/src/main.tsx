import { mountPage } from './entry';

mountPage();
